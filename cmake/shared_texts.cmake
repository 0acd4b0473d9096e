# The texts the native side and the page share (src/support/shared_texts.json), as a C++
# header for this build's platform: generated/support/shared_texts.hpp. The page reads the
# same file and picks the same platform (GLIMMERTON_PLATFORM, handed to Vite).
if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(glimmerton_default_platform macos)
else()
  set(glimmerton_default_platform linux)
endif()
set(GLIMMERTON_PLATFORM ${glimmerton_default_platform} CACHE STRING "Platform whose texts the build uses (linux or macos)")
set_property(CACHE GLIMMERTON_PLATFORM PROPERTY STRINGS linux macos)
if(NOT GLIMMERTON_PLATFORM MATCHES "^(linux|macos)$")
  message(FATAL_ERROR "GLIMMERTON_PLATFORM must be linux or macos, not '${GLIMMERTON_PLATFORM}'")
endif()

set(GLIMMERTON_SHARED_TEXTS ${CMAKE_SOURCE_DIR}/src/support/shared_texts.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GLIMMERTON_SHARED_TEXTS})

function(glimmerton_cxx_literal var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(glimmerton_generate_shared_texts out)
  file(READ ${GLIMMERTON_SHARED_TEXTS} table)
  set(body "")
  string(JSON count LENGTH "${table}" platform)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${table}" platform ${i})
    string(JSON text GET "${table}" platform ${name} ${GLIMMERTON_PLATFORM})
    glimmerton_cxx_literal(literal "${text}")
    string(APPEND body "inline constexpr const char* ${name} = ${literal};\n")
  endforeach()
  string(JSON count LENGTH "${table}" messages)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${table}" messages ${i})
    string(JSON text GET "${table}" messages ${name})
    glimmerton_cxx_literal(literal "${text}")
    string(APPEND body "inline constexpr const char* ${name} = ${literal};\n")
  endforeach()
  string(JSON count LENGTH "${table}" notSent)
  math(EXPR last "${count} - 1")
  set(names "")
  foreach(i RANGE ${last})
    string(JSON name GET "${table}" notSent ${i})
    string(APPEND names "    ${name},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from src/support/shared_texts.json for the @GLIMMERTON_PLATFORM@ build. Do not edit.
#pragma once

#include <array>
#include <string_view>

namespace glimmerton::shared_texts {

inline constexpr std::string_view PLATFORM = \"@GLIMMERTON_PLATFORM@\";

@body@
// Failures reported before a question leaves the machine: no recovery is offered for them.
inline constexpr std::array<std::string_view, ${count}> NOT_SENT = {
@names@};

}  // namespace glimmerton::shared_texts
" @ONLY)
endfunction()

glimmerton_generate_shared_texts(${CMAKE_BINARY_DIR}/generated/support/shared_texts.hpp)
