// The reference fill the tests of fills, masks and segmentation compare with: the points
// connected to the seeds through points that pass, stepping one point along one dimension at a
// time. pass decides for any point, also for points outside the grid.
#pragma once

#include <deque>
#include <set>
#include <vector>

template <class Pass>
std::set<std::vector<int>> FloodFill(const std::vector<std::vector<int>> &seeds, Pass pass) {
    std::set<std::vector<int>> seen;
    std::deque<std::vector<int>> todo;
    for (const std::vector<int> &s : seeds)
        if (pass(s) && seen.insert(s).second)
            todo.push_back(s);
    while (!todo.empty()) {
        const std::vector<int> p = todo.front();
        todo.pop_front();
        for (size_t i = 0; i < p.size(); i++)
            for (int d : {-1, 1}) {
                std::vector<int> q = p;
                q[i] += d;
                if (pass(q) && seen.insert(q).second)
                    todo.push_back(q);
            }
    }
    return seen;
}
