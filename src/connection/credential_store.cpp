#include "connection/credential_store.hpp"

#include "support/utf8.hpp"

namespace glimmerton {

namespace {

// Names travel to the store as C strings and D-Bus strings: an embedded NUL would cut
// them short and other bytes than UTF-8 are refused by the bus, so such names would
// address a different item or none.
bool usable_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos && is_valid_utf8(name);
}

}  // namespace

std::string_view describe(ItemError::Kind kind) {
  switch (kind) {
    case ItemError::Kind::Missing:
      return "missing";
    case ItemError::Kind::Locked:
      return "locked";
    case ItemError::Kind::NoStore:
      return "no store";
    case ItemError::Kind::Failure:
      break;
  }
  return "failure";
}

Result<KeychainItem, ItemError> KeychainItem::make(CredentialStore* store, std::string service,
                                                   std::string account) {
  if (store == nullptr || !usable_name(service) || !usable_name(account)) {
    return fail_with(ItemError::Failure);
  }
  return KeychainItem(store, std::move(service), std::move(account));
}

}  // namespace glimmerton
