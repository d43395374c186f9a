// The few JSON values serve answers with, written by hand: strings with
// their escapes, from text that is already UTF-8.
#pragma once
#include <string>

namespace glimpy::serve {

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& utf8);

}  // namespace glimpy::serve
