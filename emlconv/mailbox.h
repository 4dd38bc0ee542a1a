// One member of an address list.
#pragma once

#include <string>

namespace emlconv {

struct Mailbox {
  std::string displayName;
  std::string address;
  // The address is not a plain local@domain address (an Exchange
  // distinguished name, for example) and is written as a quoted local part.
  bool addressIsForeign = false;
};

// The domain that turns a foreign address into the quoted local part of a
// valid address, and that the address parser recognises on the way back.
inline constexpr char kExchangePlaceholderDomain[] = "exchange.invalid";

}  // namespace emlconv
