/*
 * Builds one readable line from a failure and sends it to GLib's structured log, with its parts as
 * separate fields.
 */
#include "platform/cause_log.hpp"

namespace glimmerton {

void log_cause(std::string_view facility, std::string_view kind, std::string_view detail) {
  // A length of -1 makes GLib read up to a NUL, which a string_view need not have; these copies
  // supply it and must outlive the logging call.
  const std::string facility_text(facility);
  const std::string kind_text(kind);
  const std::string message = facility_text + ": " + kind_text + ": " + std::string(detail);
  const GLogField fields[] = {
      {"GLIB_DOMAIN", "glimmerton", -1},
      {"PRIORITY", "5", -1},  // notice: something the person may want to know, not a program fault
      {"MESSAGE", message.c_str(), -1},
      {"GLIMMERTON_FACILITY", facility_text.c_str(), -1},
      {"GLIMMERTON_KIND", kind_text.c_str(), -1},
  };
  g_log_structured_array(G_LOG_LEVEL_MESSAGE, fields, G_N_ELEMENTS(fields));
}

// Step "open" with G_IO_ERROR code 1 and message "gone" gives "open: g-io-error-quark 1: gone".
std::string describe_gerror(std::string_view step, const GError* error) {
  std::string text(step);
  if (error == nullptr) return text;
  text.append(": ").append(g_quark_to_string(error->domain)).append(" ").append(std::to_string(error->code));
  text.append(": ").append(error->message ? error->message : "");
  return text;
}

}  // namespace glimmerton
