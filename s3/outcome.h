#pragma once

#include <utility>
#include <variant>

#include "s3/error.h"

namespace s3 {

// The result of a request, or the error that ended it.
template <typename Result>
class Outcome {
  public:
    Outcome(Result result) : value_(std::move(result)) {}
    Outcome(Error error) : value_(std::move(error)) {}

    bool IsSuccess() const { return std::holds_alternative<Result>(value_); }
    const Result& GetResult() const { return std::get<Result>(value_); }
    const Error& GetError() const { return std::get<Error>(value_); }

  private:
    std::variant<Result, Error> value_;
};

}  // namespace s3
