// Set of axis-parallel rectangles kept in a 4-d tree over (xMin, xMax, yMin, yMax), answering
// which stored rectangles overlap a given one. Elements begin with the four coordinates.
#pragma once

#include "lib/DestroyCB.h"

#include <cstdio>
#include <list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// The coordinates every element carries; element types derive from it or have the same fields.
struct RectSetRect {
    float xMin, xMax, yMin, yMax;
};

template <class T> class RectSet {
  public:
    struct Node;
    using Nodes = std::list<Node>;
    // The element comes first, so an element pointer is also a pointer to its node.
    struct Node {
        T elem;
        Node *left;
        Node *right;
        Node *parent;
        int key; // 0 xMin, 1 xMax, 2 yMin, 3 yMax
        typename Nodes::iterator self;
    };

    RectSet() = default;
    RectSet(const RectSet &) = delete;
    RectSet &operator=(const RectSet &) = delete;
    ~RectSet() {
        PostOrder([](Node *) { return true; }, [](Node *) { return true; },
                  [this](Node *node) { ExecAllDestroyCB(&destroyCBs, &node->elem); });
        nodes.clear();
        RemoveAllDestroyCB(&destroyCBs);
    }

    static Node *NodeOf(T *elem) { return reinterpret_cast<Node *>(elem); }

    template <class R> static float Coord(const R &r, int key) {
        switch (key) {
        case 0:
            return r.xMin;
        case 1:
            return r.xMax;
        case 2:
            return r.yMin;
        default:
            return r.yMax;
        }
    }

    // Hangs a detached node into the subtree below start by the split rule.
    void InsertBelow(Node *start, Node *node) {
        node->left = node->right = nullptr;
        if (!start) {
            node->parent = nullptr;
            node->key = 0;
            root = node;
            return;
        }
        Node *parent = start;
        for (;;) {
            int k = parent->key;
            Node *&child =
                Coord(parent->elem, k) > Coord(node->elem, k) ? parent->left : parent->right;
            if (!child) {
                child = node;
                break;
            }
            parent = child;
        }
        node->parent = parent;
        node->key = (parent->key + 1) % 4;
    }

    Node *&LinkTo(Node *node) {
        if (!node->parent)
            return root;
        return node->parent->left == node ? node->parent->left : node->parent->right;
    }

    // Left subtree, right subtree, node; goLeft/goRight may prune. Iterative, as the tree is not
    // balanced and may be very deep.
    template <class GoLeft, class GoRight, class Visit>
    void PostOrder(GoLeft goLeft, GoRight goRight, Visit visit) {
        std::vector<std::pair<Node *, bool>> stack;
        if (root)
            stack.push_back({root, false});
        while (!stack.empty()) {
            auto [node, expanded] = stack.back();
            stack.pop_back();
            if (expanded) {
                visit(node);
                continue;
            }
            stack.push_back({node, true});
            if (node->right && goRight(node))
                stack.push_back({node->right, false});
            if (node->left && goLeft(node))
                stack.push_back({node->left, false});
        }
    }

    Node *root = nullptr;
    Nodes nodes; // owns the nodes; the links above are views into it
    DestroyCBList<T> destroyCBs;
};

template <class T> std::unique_ptr<RectSet<T>> RectSetOpen() {
    return std::make_unique<RectSet<T>>();
}

template <class T> void RectSetClose(std::unique_ptr<RectSet<T>> set) { set.reset(); }

template <class T> T *RectSetInsert(RectSet<T> *set, std::type_identity_t<T> record) {
    using Node = typename RectSet<T>::Node;
    try {
        auto it = set->nodes.insert(set->nodes.end(),
                                    Node{std::move(record), nullptr, nullptr, nullptr, 0, {}});
        it->self = it;
        set->InsertBelow(set->root, &*it);
        return &it->elem;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

template <class T> void RectSetRemove(RectSet<T> *set, T *element) {
    using Node = typename RectSet<T>::Node;
    Node *n = RectSet<T>::NodeOf(element);
    Node *&link = set->LinkTo(n);
    if (Node *r = n->right) {
        link = r;
        r->parent = n->parent;
        // The left subtree goes in again below r, parents before their children.
        std::vector<Node *> stack;
        if (n->left)
            stack.push_back(n->left);
        while (!stack.empty()) {
            Node *node = stack.back();
            stack.pop_back();
            if (node->right)
                stack.push_back(node->right);
            if (node->left)
                stack.push_back(node->left);
            set->InsertBelow(r, node);
        }
    } else {
        link = n->left;
        if (n->left)
            n->left->parent = n->parent;
    }
    // Unlinked before the callbacks run, freed after them.
    typename RectSet<T>::Nodes gone;
    gone.splice(gone.begin(), set->nodes, n->self);
    ExecAllDestroyCB(&set->destroyCBs, element);
}

// Calls fn(element, data...) for every element that overlaps the query; rectangles that only
// touch do not overlap.
template <class T, class F, class... Data>
void RectSetFindOverlap(RectSet<T> *set, const RectSetRect &q, F &&fn, Data &&...data) {
    using Node = typename RectSet<T>::Node;
    if (!set)
        return;
    auto goLeft = [&q](Node *node) {
        const T &e = node->elem;
        switch (node->key) {
        case 1:
            return e.xMax > q.xMin;
        case 3:
            return e.yMax > q.yMin;
        default:
            return true;
        }
    };
    auto goRight = [&q](Node *node) {
        const T &e = node->elem;
        switch (node->key) {
        case 0:
            return q.xMax > e.xMin;
        case 2:
            return q.yMax > e.yMin;
        default:
            return true;
        }
    };
    set->PostOrder(goLeft, goRight, [&](Node *node) {
        const T &e = node->elem;
        if (e.xMax > q.xMin && q.xMax > e.xMin && e.yMax > q.yMin && q.yMax > e.yMin)
            fn(&node->elem, data...);
    });
}

// Calls fn(element, data...) for every element, children before their parent.
template <class T, class F, class... Data>
void RectSetApply(RectSet<T> *set, F &&fn, Data &&...data) {
    using Node = typename RectSet<T>::Node;
    if (!set)
        return;
    auto always = [](Node *) { return true; };
    set->PostOrder(always, always, [&](Node *node) { fn(&node->elem, data...); });
}

template <class T> int RectSetSize(const RectSet<T> *set) {
    return set ? static_cast<int>(set->nodes.size()) : 0;
}

namespace rectset_detail {
template <class Node> void PrintNode(const Node *node, int depth) {
    static const char *const keyNames[] = {"xMin", "xMax", "yMin", "yMax"};
    if (!node)
        return;
    PrintNode(node->right, depth + 1);
    const auto &e = node->elem;
    std::printf("%*sxMin: %f xMax: %f yMin: %f yMax %f  split %s\n", 2 * depth, "",
                static_cast<double>(e.xMin), static_cast<double>(e.xMax),
                static_cast<double>(e.yMin), static_cast<double>(e.yMax), keyNames[node->key]);
    PrintNode(node->left, depth + 1);
}
} // namespace rectset_detail

// Prints every node sideways on standard output, right subtree first, two blanks per depth.
template <class T> void RectSetPrint(const RectSet<T> *set) {
    if (set)
        rectset_detail::PrintNode(set->root, 0);
}

template <class T>
void RectSetAddDestroyCB(RectSet<T> *set, std::type_identity_t<void (*)(T *, void *)> callback,
                         void *clientData, void (*freeFunction)(void *)) {
    AddDestroyCB(&set->destroyCBs, callback, clientData, freeFunction);
}

template <class T>
void RectSetRemoveDestroyCB(RectSet<T> *set, std::type_identity_t<void (*)(T *, void *)> callback,
                            void *clientData) {
    RemoveDestroyCB(&set->destroyCBs, callback, clientData);
}
