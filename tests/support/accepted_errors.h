// Test helper: for one scope, no frame is open and an error hook accepts every error, so each
// raise returns to its site, which must then go on safely. What was there before comes back
// when the scope ends, however the test leaves it.
#pragma once

#include "ExceptContext.h"
#include "Exception.h"

#include <gtest/gtest.h>

#include <vector>

//   {
//     AcceptedErrors accepted;
//     array.SetSize(-1);
//     EXPECT_EQ(accepted.Codes(), std::vector<int32_t>{1008});
//   }
class AcceptedErrors {
 public:
  AcceptedErrors()
      : context(*GetExceptContext()), savedFrame(context.innermost), savedHook(context.hook) {
    EXPECT_EQ(Active(), nullptr) << "accepted-error scopes do not nest";
    Active() = this;
    context.innermost = nullptr;
    context.hook = Accept;
  }
  AcceptedErrors(const AcceptedErrors&) = delete;
  AcceptedErrors& operator=(const AcceptedErrors&) = delete;
  ~AcceptedErrors() {
    context.hook = savedHook;
    context.innermost = savedFrame;
    Active() = nullptr;
  }

  // The codes of the errors accepted so far, in the order they were raised.
  const std::vector<int32_t>& Codes() const { return codes; }
  const std::vector<int32_t>& Infos() const { return infos; }

 private:
  static AcceptedErrors*& Active() {
    static AcceptedErrors* active = nullptr;
    return active;
  }
  static int32_t Accept(Exception* error) {
    Active()->codes.push_back(error->code);
    Active()->infos.push_back(error->info);
    return 1;
  }

  ExceptContext& context;
  ExceptHandler* const savedFrame;
  const ErrorHook savedHook;
  std::vector<int32_t> codes;
  std::vector<int32_t> infos;
};
