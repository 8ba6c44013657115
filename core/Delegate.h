#pragma once

#include <utility>

namespace vexlor {

// A bound method: the receiving object plus the code to run on it. Unlike
// std::function, two delegates compare equal when they name the same method
// of the same object, which the event and handler tables rely on.
template <typename Signature>
class Delegate;

template <typename R, typename... Args>
class Delegate<R(Args...)> {
public:
  using Code = R (*)(void*, Args...);

  constexpr Delegate() = default;
  constexpr Delegate(void* object, Code code) : FObject(object), FCode(code) {}

  explicit operator bool() const { return FCode != nullptr; }
  bool operator==(const Delegate&) const = default;

  R operator()(Args... args) const { return FCode(FObject, std::forward<Args>(args)...); }

  void* Object() const { return FObject; }
  Code CodeAddress() const { return FCode; }

private:
  void* FObject = nullptr;
  Code FCode = nullptr;
};

namespace detail {
template <auto Method>
struct MethodThunk;

template <typename T, typename R, typename... Args, R (T::*Method)(Args...)>
struct MethodThunk<Method> {
  static R Call(void* object, Args... args) {
    return (static_cast<T*>(object)->*Method)(std::forward<Args>(args)...);
  }
  using DelegateType = Delegate<R(Args...)>;
};
} // namespace detail

// Bind<&TMyApp::ThreatFound>(this): a delegate calling the method on the object.
template <auto Method, typename T>
auto Bind(T* object) {
  using Thunk = detail::MethodThunk<Method>;
  return typename Thunk::DelegateType(object, &Thunk::Call);
}

// BindCallable<Signature>(callable): a delegate that calls a callable object
// (such as a lambda) which the caller keeps alive for as long as the delegate.
template <typename Signature, typename F>
auto BindCallable(F& callable) {
  return [&]<typename R, typename... Args>(R (*)(Args...)) {
    return Delegate<R(Args...)>(&callable, [](void* object, Args... args) -> R {
      return (*static_cast<F*>(object))(std::forward<Args>(args)...);
    });
  }(static_cast<Signature*>(nullptr));
}

} // namespace vexlor
