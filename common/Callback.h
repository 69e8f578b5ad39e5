#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace Tessera::Common {

// A callback that compares equal to another bound to the same receiver and member function,
// for registrations that are made "once, first removing an equal registration". Plain
// std::function serves everywhere else.
template <class... Args>
class Callback {
public:
    Callback() = default;

    // Binds a member function to its receiver.
    template <class Receiver>
    Callback(Receiver* receiver, void (Receiver::*member)(Args...))
        : m_receiver(receiver)
        , m_call([receiver, member](Args... args) { (receiver->*member)(std::forward<Args>(args)...); })
    {
        static_assert(sizeof(member) <= sizeof(m_member));
        std::memcpy(m_member.data(), &member, sizeof(member));
    }

    // A free function or lambda: equal only to copies of this callback.
    template <class Function>
    static Callback FromFunction(Function function)
    {
        Callback callback;
        callback.m_token = std::make_shared<char>();
        callback.m_call = std::move(function);
        return callback;
    }

    void operator()(Args... args) const
    {
        if (m_call)
            m_call(std::forward<Args>(args)...);
    }
    explicit operator bool() const { return static_cast<bool>(m_call); }
    bool operator==(const Callback& other) const
    {
        return m_receiver == other.m_receiver && m_member == other.m_member && m_token == other.m_token;
    }

private:
    const void* m_receiver = nullptr;
    // The bytes of the pointer to member; two pointers to the same member have the same bytes.
    std::array<unsigned char, 2 * sizeof(void*)> m_member{};
    std::shared_ptr<char> m_token;
    std::function<void(Args...)> m_call;
};

} // namespace Tessera::Common
