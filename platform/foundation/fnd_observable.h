// An observable property: a value whose every set through set() is told to
// its observers, even when the new value equals the old one (a view that
// reloads on the signal relies on that). Observers run synchronously on the
// setting thread, in the order they were added; an observer removed while
// a change is being told is not called after its removal. Like the records
// that hold such properties, it is used on one thread (the main thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace fnd
{

template <typename T> class Observable
{
  public:
    // Called with the old and the new value.
    using Observer = std::function<void(const T &old_value, const T &new_value)>;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable &) = delete;
    Observable &operator=(const Observable &) = delete;

    const T &get() const { return value_; }
    operator const T &() const { return value_; }

    void set(T value)
    {
        T old = std::exchange(value_, std::move(value));
        // A copy of the list: observers may add or remove observers.
        auto entries = entries_;
        for (const auto &e : entries)
            if (*e.alive)
                e.observer(old, value_);
    }

    // Answers a token for removeObserver.
    uint64_t addObserver(Observer observer)
    {
        entries_.push_back({next_token_, std::make_shared<bool>(true),
                            std::make_shared<Observer>(std::move(observer))});
        return next_token_++;
    }

    void removeObserver(uint64_t token)
    {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->token == token) {
                *it->alive = false;
                entries_.erase(it);
                return;
            }
        }
    }

    size_t observerCount() const { return entries_.size(); }

  private:
    struct Entry {
        uint64_t token;
        std::shared_ptr<bool> alive;
        std::shared_ptr<Observer> observer_ptr;
        void observer(const T &a, const T &b) const { (*observer_ptr)(a, b); }
    };

    T value_{};
    std::vector<Entry> entries_;
    uint64_t next_token_ = 1;
};

} // namespace fnd
