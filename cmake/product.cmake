# The product's identity and the page's content security policy (src/support/product.json),
# read before project() so that its version numbers come from the same place, and written as
# a C++ header: generated/support/product.hpp. The page's test harnesses read the JSON file.
set(GLIMMERTON_PRODUCT_FILE ${CMAKE_CURRENT_LIST_DIR}/../src/support/product.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GLIMMERTON_PRODUCT_FILE})
file(READ ${GLIMMERTON_PRODUCT_FILE} glimmerton_product)
string(JSON GLIMMERTON_APP_ID GET "${glimmerton_product}" identifier)
string(JSON GLIMMERTON_VERSION GET "${glimmerton_product}" version)
string(JSON glimmerton_user_agent_product GET "${glimmerton_product}" userAgentProduct)
string(JSON glimmerton_csp GET "${glimmerton_product}" contentSecurityPolicy)
# project() takes only the numbers: 0.3.0 of 0.3.0-rc.2.
if(NOT GLIMMERTON_VERSION MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "${GLIMMERTON_PRODUCT_FILE}: version ${GLIMMERTON_VERSION} does not start with three numbers")
endif()
set(GLIMMERTON_VERSION_NUMBERS ${CMAKE_MATCH_1})

function(glimmerton_generate_product_header out)
  foreach(name GLIMMERTON_APP_ID GLIMMERTON_VERSION glimmerton_user_agent_product glimmerton_csp)
    string(REPLACE "\\" "\\\\" text "${${name}}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${name}_literal "\"${text}\"")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from src/support/product.json. Do not edit.
#pragma once

namespace glimmerton::product {

// The application's identifier: its bus name, the desktop file's and the secrets' service name.
inline constexpr const char* IDENTIFIER = @GLIMMERTON_APP_ID_literal@;
inline constexpr const char* VERSION = @GLIMMERTON_VERSION_literal@;
// The User-Agent of every request the app makes.
inline constexpr const char* USER_AGENT = \"@glimmerton_user_agent_product@/@GLIMMERTON_VERSION@\";
// The page may load nothing but its own files and connect nowhere: every request to the
// network is made natively, and calls go through the message handler. It needs no frames,
// plug-ins, forms that submit, nor another base address.
inline constexpr const char* CONTENT_SECURITY_POLICY = @glimmerton_csp_literal@;

}  // namespace glimmerton::product
" @ONLY)
endfunction()
