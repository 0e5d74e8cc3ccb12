// Unbalanced binary search tree of element records ordered by a caller's comparison. Insertion
// copies the record in; pointers to stored elements stay valid until the element is removed.
#pragma once

#include "lib/DestroyCB.h"

#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

template <class T> class Tree {
  public:
    // cmp(a, b) is negative when a sorts before b, zero when they are equal.
    using Compare = std::function<int(const T *a, const T *b)>;
    struct Node;
    using Nodes = std::list<Node>;
    struct Node {
        T elem;
        Node *left;
        Node *right;
        typename Nodes::iterator self;
    };

    explicit Tree(Compare compare) : cmp(std::move(compare)) {}
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    ~Tree() {
        // Children before parents; iterative, as an unbalanced tree may be very deep.
        std::vector<Node *> stack;
        std::vector<Node *> order;
        if (root)
            stack.push_back(root);
        while (!stack.empty()) {
            Node *node = stack.back();
            stack.pop_back();
            order.push_back(node);
            if (node->left)
                stack.push_back(node->left);
            if (node->right)
                stack.push_back(node->right);
        }
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            ExecAllDestroyCB(&destroyCBs, &(*it)->elem);
        nodes.clear();
        RemoveAllDestroyCB(&destroyCBs);
    }

    // The link that points to the node equal to the key, or to the empty place where it would go.
    Node **Find(const T *key) {
        Node **link = &root;
        while (*link) {
            int c = cmp(key, &(*link)->elem);
            if (c == 0)
                break;
            link = c < 0 ? &(*link)->left : &(*link)->right;
        }
        return link;
    }

    Node *root = nullptr;
    Nodes nodes; // owns the nodes; the links above are views into it
    Compare cmp;
    DestroyCBList<T> destroyCBs;
};

template <class T>
std::unique_ptr<Tree<T>> TreeOpen(std::type_identity_t<typename Tree<T>::Compare> compare) {
    return std::make_unique<Tree<T>>(std::move(compare));
}

template <class T> void TreeClose(std::unique_ptr<Tree<T>> tree) { tree.reset(); }

// For an element equal to the record, mode 0 returns null, mode 1 the stored element unchanged,
// and any other mode overwrites it after running the destroy callbacks on the old contents.
template <class T> T *TreeInsert(Tree<T> *tree, std::type_identity_t<T> record, int mode) {
    auto **link = tree->Find(&record);
    if (*link) {
        if (mode == 0)
            return nullptr;
        T *old = &(*link)->elem;
        if (mode == 1)
            return old;
        ExecAllDestroyCB(&tree->destroyCBs, old);
        *old = std::move(record);
        return old;
    }
    try {
        using Node = typename Tree<T>::Node;
        auto it =
            tree->nodes.insert(tree->nodes.end(), Node{std::move(record), nullptr, nullptr, {}});
        it->self = it;
        *link = &*it;
        return &it->elem;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

template <class T> T *TreeSearch(Tree<T> *tree, const std::type_identity_t<T> &key) {
    if (!tree)
        return nullptr;
    auto *node = *tree->Find(&key);
    return node ? &node->elem : nullptr;
}

template <class T> void TreeRemove(Tree<T> *tree, const std::type_identity_t<T> &key) {
    using Node = typename Tree<T>::Node;
    Node **link = tree->Find(&key);
    Node *n = *link;
    if (!n)
        return;
    if (!n->right) {
        *link = n->left;
    } else if (!n->left) {
        *link = n->right;
    } else {
        // The in-order predecessor takes the node's place.
        Node **predLink = &n->left;
        while ((*predLink)->right)
            predLink = &(*predLink)->right;
        Node *pred = *predLink;
        *predLink = pred->left;
        pred->left = n->left;
        pred->right = n->right;
        *link = pred;
    }
    // Unlinked before the callbacks run, freed after them.
    typename Tree<T>::Nodes gone;
    gone.splice(gone.begin(), tree->nodes, n->self);
    ExecAllDestroyCB(&tree->destroyCBs, &n->elem);
}

// Calls fn(element, data...) for every element in sorted order.
template <class T, class F, class... Data> void TreeApply(Tree<T> *tree, F &&fn, Data &&...data) {
    if (!tree)
        return;
    std::vector<typename Tree<T>::Node *> stack;
    auto *node = tree->root;
    while (node || !stack.empty()) {
        while (node) {
            stack.push_back(node);
            node = node->left;
        }
        node = stack.back();
        stack.pop_back();
        fn(&node->elem, data...);
        node = node->right;
    }
}

template <class T> int TreeSize(const Tree<T> *tree) {
    return tree ? static_cast<int>(tree->nodes.size()) : 0;
}

namespace tree_detail {
template <class Node, class F> void PrintNode(Node *node, int depth, F &print) {
    if (!node)
        return;
    PrintNode(node->right, depth + 1, print);
    std::printf("%*s", 2 * depth, "");
    print(&node->elem);
    std::printf("\n");
    PrintNode(node->left, depth + 1, print);
}
} // namespace tree_detail

// Prints the tree sideways on standard output: right subtree first, each element indented by two
// blanks per depth, print(element) writing the element itself.
template <class T, class F> void TreePrint(Tree<T> *tree, F print) {
    if (tree)
        tree_detail::PrintNode(tree->root, 0, print);
}

template <class T>
void TreeAddDestroyCB(Tree<T> *tree, std::type_identity_t<void (*)(T *, void *)> callback,
                      void *clientData, void (*freeFunction)(void *)) {
    AddDestroyCB(&tree->destroyCBs, callback, clientData, freeFunction);
}

template <class T>
void TreeRemoveDestroyCB(Tree<T> *tree, std::type_identity_t<void (*)(T *, void *)> callback,
                         void *clientData) {
    RemoveDestroyCB(&tree->destroyCBs, callback, clientData);
}
