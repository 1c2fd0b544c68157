// Unbounded single-producer single-consumer queue of pointers, lock-free.
// The producer links a node and publishes it by exchanging the tail; the consumer advances its
// read position (the divider) by exchange; the producer frees the nodes the consumer has passed
// when it next pushes. The queue does not own the pointed-to objects.
#pragma once
#include <atomic>

namespace bx {

template <typename T> class SpScUnboundedQueueT {
public:
    SpScUnboundedQueueT() {
        Node* stub = new Node{nullptr, nullptr};
        m_first = stub;
        m_divider.store(stub);
        m_last.store(stub);
    }

    ~SpScUnboundedQueueT() {
        while (m_first != nullptr) {
            Node* node = m_first;
            m_first = node->next;
            delete node;
        }
    }

    SpScUnboundedQueueT(const SpScUnboundedQueueT&) = delete;
    SpScUnboundedQueueT& operator=(const SpScUnboundedQueueT&) = delete;

    // Producer thread only.
    void push(T* ptr) {
        Node* last = m_last.load(std::memory_order_relaxed);
        last->next = new Node{ptr, nullptr};
        m_last.exchange(last->next, std::memory_order_acq_rel);
        const Node* divider = m_divider.load(std::memory_order_acquire);
        while (m_first != divider) {
            Node* node = m_first;
            m_first = node->next;
            delete node;
        }
    }

    // Consumer thread only: the oldest pointer without taking it out, or null.
    T* peek() {
        Node* divider = m_divider.load(std::memory_order_relaxed);
        if (divider != m_last.load(std::memory_order_acquire)) {
            return divider->next->ptr;
        }
        return nullptr;
    }

    // Consumer thread only: takes out the oldest pointer, or returns null when the queue is empty.
    T* pop() {
        Node* divider = m_divider.load(std::memory_order_relaxed);
        if (divider != m_last.load(std::memory_order_acquire)) {
            Node* next = divider->next;
            T* ptr = next->ptr;
            m_divider.exchange(next, std::memory_order_acq_rel);
            return ptr;
        }
        return nullptr;
    }

private:
    struct Node {
        T* ptr;
        Node* next;
    };

    Node* m_first;                // producer only: oldest node not yet freed
    std::atomic<Node*> m_divider; // written by the consumer: last node it has passed
    std::atomic<Node*> m_last;    // written by the producer: newest node
};

} // namespace bx
