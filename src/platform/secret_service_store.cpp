/*
 * Reads, writes and deletes credentials through libsecret's blocking calls. Each operation first
 * rejects names with a NUL, then builds the attribute table and searches with it; what it does
 * next depends on how many items came back and whether they are still locked. Failures of the
 * service are turned into an ItemError kind and logged on the way out, while finding nothing is
 * reported as Missing by read and remove without passing through that logging. No state is kept
 * between calls, so each one searches afresh.
 */
#include "platform/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cause_log.hpp"
#include "platform/glib_handles.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace {

// Matches by the attributes only: without DONT_MATCH_NAME libsecret would also require
// the schema name that it stores in "xdg:schema", and items written by other tools (for
// example secret-tool's generic schema) would be invisible.
const SecretSchema CREDENTIAL_SCHEMA = {
    "io.glimmerton.tovan.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr const char* CONTENT_TYPE = "text/plain";

using ItemPtr = GObjectPtr<SecretItem>;
using ValuePtr = Handle<SecretValue, secret_value_unref>;

// The search attributes. The table borrows the strings, which outlive every call.
class Attributes {
 public:
  // Copies both views because the table hashes and compares C strings, and a string_view need not
  // end in a NUL. The table is made without destroy functions, so it frees neither keys nor
  // values; the strings are declared before it and so outlive it.
  Attributes(std::string_view service, std::string_view account)
      : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
  }
  // The table points into this object's own strings. Deleting the copies also rules out implicit
  // moves, after which a short string's characters would sit at a new address and the table would
  // point at the old one.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_.get(); }

 private:
  std::string service_;
  std::string account_;
  GHashTablePtr table_;
};

// The kind of a failed call, by what the service or the bus said.
ItemError::Kind kind_of(const GError* error) {
  // The lines below read the error's domain directly, so null has to be handled first.
  if (error == nullptr) return ItemError::Failure;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return ItemError::Locked;
  // A dismissed unlock prompt.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return ItemError::Locked;
  // Nothing on the bus owns the service and nothing could start it, or there is no bus.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED))
    return ItemError::NoStore;
  // Whatever is not listed above, such as a call that timed out, counts as a plain failure and not
  // as an absent store.
  return ItemError::Failure;
}

// The error of a failed step, logged with its cause.
ItemError failed(std::string_view step, ItemError::Kind kind, const GError* error = nullptr) {
  ItemError result(kind, describe_gerror(step, error));
  log_cause("credential store", describe(kind), result.detail);
  return result;
}
ItemError failed(std::string_view step, const GError* error) { return failed(step, kind_of(error), error); }

// Names with an embedded NUL would address another item once cut short as C strings.
bool usable(std::string_view name) { return name.find('\0') == std::string_view::npos; }

// Every item with these attributes, lowest object path first; unlocking them if the
// service allows.
Result<std::vector<ItemPtr>, ItemError> find_items(const Attributes& attributes, bool load_secrets) {
  // Without SECRET_SEARCH_ALL libsecret returns just one match, and write and remove would miss
  // the duplicates.
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  GErrorSlot error;
  GList* found = secret_service_search_sync(nullptr, &CREDENTIAL_SCHEMA, attributes.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr,
                                            error.out());
  std::vector<ItemPtr> items;
  for (GList* node = found; node != nullptr; node = node->next) {
    // The list comes with a reference to each item, which passes to the ItemPtr here; g_list_free
    // below then frees the nodes alone.
    items.emplace_back(static_cast<SecretItem*>(node->data));
  }
  g_list_free(found);
  // A null list also means that nothing matched, so the error slot decides whether the search
  // failed.
  if (error.failed()) return fail_with(failed("search", error.get()));
  // Paths compare byte by byte, not by number: one ending in "/10" sorts before one ending in
  // "/9". What matters is that the order is the same for the same set of items.
  std::sort(items.begin(), items.end(), [](const ItemPtr& a, const ItemPtr& b) {
    return std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(a.get())),
                       g_dbus_proxy_get_object_path(G_DBUS_PROXY(b.get()))) < 0;
  });
  return items;
}

}  // namespace

Result<std::string, ItemError> SecretServiceStore::read(std::string_view service,
                                                        std::string_view account) {
  if (!usable(service) || !usable(account)) return fail_with(failed("read: a name holds a NUL", ItemError::Failure));
  const Attributes attributes(service, account);
  auto items = find_items(attributes, true);
  if (!items) return fail_with(std::move(items.error()));
  if (items->empty()) return fail_with(ItemError::Missing);
  SecretItem* item = items->front().get();
  // The search may leave an item locked even though it asked for unlocking. Only the first item
  // counts: read does not fall back to a later match.
  if (secret_item_get_locked(item)) return fail_with(failed("read: the item stays locked", ItemError::Locked));
  const ValuePtr value(secret_item_get_secret(item));
  if (!value) return fail_with(failed("read: the service gave no secret", ItemError::Failure));
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  if (data == nullptr && length != 0) return fail_with(failed("read: the secret has no data", ItemError::Failure));
  // The explicit length keeps a NUL inside the secret. Null data with length 0 gives an empty
  // string, so an empty secret is a success and not Missing.
  std::string text(data == nullptr ? "" : data, length);
  if (!is_valid_utf8(text)) return fail_with(failed("read: the secret is not UTF-8", ItemError::Failure));
  return text;
}

Result<void, ItemError> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                  std::string_view text) {
  if (!usable(service) || !usable(account)) return fail_with(failed("write: a name holds a NUL", ItemError::Failure));
  const Attributes attributes(service, account);
  auto items = find_items(attributes, false);
  if (!items) return fail_with(std::move(items.error()));
  // The size is passed because text need not end in a NUL. The one value serves both paths below
  // and is released when write returns.
  const ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), CONTENT_TYPE));

  if (items->empty()) {
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    GErrorSlot error;
    if (!secret_password_storev_binary_sync(&CREDENTIAL_SCHEMA, attributes.get(),
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                            nullptr, error.out())) {
      return fail_with(failed("write: store", error.get()));
    }
    return {};
  }
  // Locks are checked in a pass of their own before anything changes: if the second of three items
  // is locked, the first still keeps its old secret.
  for (const auto& item : *items) {
    if (secret_item_get_locked(item.get())) return fail_with(failed("write: an item stays locked", ItemError::Locked));
  }
  for (const auto& item : *items) {
    // A fresh slot for each item, since GLib expects the error pointer to be null when a call
    // starts.
    GErrorSlot error;
    if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, error.out())) {
      // Stops at the first failure; items already handled keep the new secret.
      return fail_with(failed("write: replace", error.get()));
    }
  }
  return {};
}

Result<void, ItemError> SecretServiceStore::remove(std::string_view service, std::string_view account) {
  if (!usable(service) || !usable(account)) return fail_with(failed("remove: a name holds a NUL", ItemError::Failure));
  const Attributes attributes(service, account);
  auto items = find_items(attributes, false);
  if (!items) return fail_with(std::move(items.error()));
  // Unlike write, which adds an item when none matches, remove reports this to the caller as
  // Missing.
  if (items->empty()) return fail_with(ItemError::Missing);
  // As in write, one locked item stops the removal before any item is deleted.
  for (const auto& item : *items) {
    if (secret_item_get_locked(item.get())) return fail_with(failed("remove: an item stays locked", ItemError::Locked));
  }
  for (const auto& item : *items) {
    GErrorSlot error;
    // After a failure here the items already deleted stay deleted, and a repeated call searches
    // again and works on those that remain.
    if (!secret_item_delete_sync(item.get(), nullptr, error.out())) return fail_with(failed("remove", error.get()));
  }
  return {};
}

}  // namespace glimmerton
