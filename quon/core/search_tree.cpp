// Unbalanced binary search trees over caller-owned keys, with the POSIX
// tsearch/tfind/tdelete/twalk behaviour, and the comparators the engine
// orders its records with.
//
// Nothing balances the trees, so a tree filled in key order degenerates into
// a chain as deep as it is long. Walk and destroy therefore keep their path
// on an explicit stack instead of the call stack.

#include "quon/core/port_node.h"
#include "quon/core/quon.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

// A stack of trivially copyable frames: the first frames live inside the
// object, deeper ones in a block from the allocator hooks.
template <typename Frame, std::size_t InlineFrames = 64>
class frame_stack {
    static_assert(std::is_trivially_copyable_v<Frame>);

public:
    frame_stack() = default;
    frame_stack(const frame_stack &) = delete;
    frame_stack &operator=(const frame_stack &) = delete;
    ~frame_stack() {
        if (frames_ != inline_frames_)
            quon_release_memory(frames_);
    }

    // False when the stack would have to grow and cannot.
    bool push(const Frame &frame) {
        if (used_ == capacity_ && !grow())
            return false;
        frames_[used_++] = frame;
        return true;
    }
    Frame &top() { return frames_[used_ - 1]; }
    void pop() { --used_; }
    bool empty() const { return used_ == 0; }

private:
    bool grow() {
        const std::size_t capacity = capacity_ * 2;
        Frame *frames;
        if (frames_ == inline_frames_) {
            frames = static_cast<Frame *>(quon_allocate_memory(capacity * sizeof(Frame)));
            if (frames != nullptr)
                std::memcpy(frames, inline_frames_, used_ * sizeof(Frame));
        } else {
            frames = static_cast<Frame *>(quon_resize_memory(frames_, capacity * sizeof(Frame)));
        }
        if (frames == nullptr)
            return false;
        frames_ = frames;
        capacity_ = capacity;
        return true;
    }

    Frame inline_frames_[InlineFrames];
    Frame *frames_ = inline_frames_;
    std::size_t used_ = 0;
    std::size_t capacity_ = InlineFrames;
};

// Where a frame of the walk or of destroy stands with its node.
enum class stage : unsigned char { before_left, before_right, done };

struct walk_frame {
    const quon_tree_node *node;
    int depth;
    stage next;
};

struct destroy_frame {
    quon_tree_node *node;
    stage next;
};

bool is_leaf(const quon_tree_node *node) { return node->left == nullptr && node->right == nullptr; }

// The plain recursive forms; used only for a subtree whose frame could not
// be pushed because the stack could not grow.
void walk_recursive(const quon_tree_node *node, quon_tree_action_fn action, int depth,
                    void *user_data) {
    if (is_leaf(node)) {
        action(node, QUON_TREE_LEAF, depth, user_data);
        return;
    }
    action(node, QUON_TREE_PREORDER, depth, user_data);
    if (node->left != nullptr)
        walk_recursive(node->left, action, depth + 1, user_data);
    action(node, QUON_TREE_POSTORDER, depth, user_data);
    if (node->right != nullptr)
        walk_recursive(node->right, action, depth + 1, user_data);
    action(node, QUON_TREE_ENDORDER, depth, user_data);
}

void destroy_recursive(quon_tree_node *node, void (*free_key)(void *)) {
    if (node->left != nullptr)
        destroy_recursive(node->left, free_key);
    if (node->right != nullptr)
        destroy_recursive(node->right, free_key);
    if (free_key != nullptr)
        free_key(node->key);
    quon_release_memory(node);
}

int sign_of(long long difference) { return (difference > 0) - (difference < 0); }

} // namespace

extern "C" {

void *quon_tree_search(void *key, quon_tree_node **root, quon_tree_compare_fn compare) {
    if (root == nullptr)
        return nullptr;
    quon_tree_node **link = root;
    while (*link != nullptr) {
        const int order = compare(key, (*link)->key);
        if (order == 0)
            return (*link)->key;
        link = order < 0 ? &(*link)->left : &(*link)->right;
    }
    auto *node = static_cast<quon_tree_node *>(quon_allocate_memory(sizeof(quon_tree_node)));
    if (node == nullptr)
        return nullptr;
    node->key = key;
    node->left = nullptr;
    node->right = nullptr;
    *link = node;
    return key;
}

quon_tree_node *quon_tree_find(const void *key, quon_tree_node *const *root,
                               quon_tree_compare_fn compare) {
    if (root == nullptr)
        return nullptr;
    quon_tree_node *node = *root;
    while (node != nullptr) {
        const int order = compare(key, node->key);
        if (order == 0)
            return node;
        node = order < 0 ? node->left : node->right;
    }
    return nullptr;
}

void *quon_tree_delete(const void *key, quon_tree_node **root, quon_tree_compare_fn compare) {
    if (root == nullptr)
        return nullptr;
    quon_tree_node **link = root;
    while (*link != nullptr) {
        const int order = compare(key, (*link)->key);
        if (order == 0)
            break;
        link = order < 0 ? &(*link)->left : &(*link)->right;
    }
    quon_tree_node *doomed = *link;
    if (doomed == nullptr)
        return nullptr;

    quon_tree_node *replacement;
    if (doomed->left == nullptr) {
        replacement = doomed->right;
    } else if (doomed->right == nullptr) {
        replacement = doomed->left;
    } else if (doomed->right->left == nullptr) {
        replacement = doomed->right;
        replacement->left = doomed->left;
    } else {
        // The in-order successor: the leftmost node of the right child's left
        // subtree. Its own right subtree takes its place.
        quon_tree_node *parent = doomed->right;
        quon_tree_node *successor = parent->left;
        while (successor->left != nullptr) {
            parent = successor;
            successor = successor->left;
        }
        parent->left = successor->right;
        successor->left = doomed->left;
        successor->right = doomed->right;
        replacement = successor;
    }
    void *removed_key = doomed->key;
    quon_release_memory(doomed);
    *link = replacement;
    return removed_key;
}

void quon_tree_walk(const quon_tree_node *root, quon_tree_action_fn action, void *user_data) {
    if (root == nullptr || action == nullptr)
        return;
    frame_stack<walk_frame> stack;
    stack.push({root, 0, stage::before_left});
    auto descend = [&](const quon_tree_node *child, int depth) {
        if (!stack.push({child, depth, stage::before_left}))
            walk_recursive(child, action, depth, user_data);
    };
    while (!stack.empty()) {
        walk_frame &frame = stack.top();
        const quon_tree_node *node = frame.node;
        const int depth = frame.depth;
        if (is_leaf(node)) {
            stack.pop();
            action(node, QUON_TREE_LEAF, depth, user_data);
            continue;
        }
        switch (frame.next) {
        case stage::before_left:
            frame.next = stage::before_right;
            action(node, QUON_TREE_PREORDER, depth, user_data);
            if (node->left != nullptr)
                descend(node->left, depth + 1);
            break;
        case stage::before_right:
            frame.next = stage::done;
            action(node, QUON_TREE_POSTORDER, depth, user_data);
            if (node->right != nullptr)
                descend(node->right, depth + 1);
            break;
        case stage::done:
            stack.pop();
            action(node, QUON_TREE_ENDORDER, depth, user_data);
            break;
        }
    }
}

void quon_tree_destroy(quon_tree_node *root, void (*free_key)(void *key)) {
    if (root == nullptr)
        return;
    frame_stack<destroy_frame> stack;
    stack.push({root, stage::before_left});
    auto descend = [&](quon_tree_node *child) {
        if (!stack.push({child, stage::before_left}))
            destroy_recursive(child, free_key);
    };
    while (!stack.empty()) {
        destroy_frame &frame = stack.top();
        quon_tree_node *node = frame.node;
        switch (frame.next) {
        case stage::before_left:
            frame.next = stage::before_right;
            if (node->left != nullptr)
                descend(node->left);
            break;
        case stage::before_right:
            frame.next = stage::done;
            if (node->right != nullptr)
                descend(node->right);
            break;
        case stage::done:
            stack.pop();
            if (free_key != nullptr)
                free_key(node->key);
            quon_release_memory(node);
            break;
        }
    }
}

int quon_compare_port_nodes(const void *a, const void *b) {
    const auto *left = static_cast<const quon_port_node *>(a);
    const auto *right = static_cast<const quon_port_node *>(b);
    return sign_of(static_cast<long long>(left->port) - static_cast<long long>(right->port));
}

int quon_compare_u32_descending(const void *a, const void *b) {
    uint32_t left;
    uint32_t right;
    std::memcpy(&left, a, sizeof left);
    std::memcpy(&right, b, sizeof right);
    // The sign only: b - a as an int would wrap for values 2^31 apart.
    return sign_of(static_cast<long long>(right) - static_cast<long long>(left));
}

} // extern "C"
