// Runs a function when the scope ends, however it ends. Internal to the
// runtime.
#pragma once

#include <utility>

template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F Func) : FFunc(std::move(Func)) {}
  ~TScopeExit() { FFunc(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FFunc;
};
