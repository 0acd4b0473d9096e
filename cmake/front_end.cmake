# The page embedded into the desktop module.
#
# glimmerton_embed_folder(<var> <folder> <name>): a generated source embedding every file of
#   an already built folder; <var> receives its path.
# glimmerton_front_end_source(<var> <folder or "">): with a folder, embeds it; without, builds
#   frontend/ with Vite (npm run build) into the build tree and embeds the result. The API and
#   dashboard origins offered by the set-up form and the platform of its texts come from the
#   build settings.
set(GLIMMERTON_FRONTEND_DIR "" CACHE PATH "A built front-end folder to embed instead of building frontend/")

function(glimmerton_embed_folder var folder name)
  set(out ${CMAKE_BINARY_DIR}/generated/${name}_assets.cpp)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${folder}/*)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${folder} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
    COMMENT "Embedding ${folder}"
    VERBATIM)
  set(${var} ${out} PARENT_SCOPE)
endfunction()

function(glimmerton_front_end_source var folder)
  if(folder)
    glimmerton_embed_folder(out ${folder} front_end)
    set(${var} ${out} PARENT_SCOPE)
    return()
  endif()
  set(source ${CMAKE_SOURCE_DIR}/frontend)
  if(NOT EXISTS ${source}/package.json)
    message(FATAL_ERROR "No front end: frontend/package.json is missing and GLIMMERTON_FRONTEND_DIR is not set")
  endif()
  if(NOT EXISTS ${source}/node_modules)
    message(FATAL_ERROR "frontend/node_modules is missing: run scripts/setup.sh (npm ci) first")
  endif()
  find_program(NPM npm REQUIRED)
  set(dist ${CMAKE_BINARY_DIR}/frontend-dist)
  set(out ${CMAKE_BINARY_DIR}/generated/front_end_assets.cpp)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${source}/src/* ${source}/public/*)
  file(GLOB configs CONFIGURE_DEPENDS ${source}/*.json ${source}/*.js ${source}/*.ts ${source}/*.html
    ${source}/scripts/*.ts)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist}
    COMMAND ${CMAKE_COMMAND} -E env GLIMMERTON_FRONTEND_OUT=${dist}
            GLIMMERTON_API_ORIGIN=${GLIMMERTON_API_ORIGIN}
            GLIMMERTON_DASHBOARD_ORIGIN=${GLIMMERTON_DASHBOARD_ORIGIN}
            GLIMMERTON_WEBSITE_ORIGIN=${GLIMMERTON_WEBSITE_ORIGIN}
            GLIMMERTON_PLATFORM=${GLIMMERTON_PLATFORM}
            ${NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -DDIR=${dist} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
    WORKING_DIRECTORY ${source}
    DEPENDS ${inputs} ${configs} ${GLIMMERTON_SHARED_TEXTS} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
    COMMENT "Building the front end"
    VERBATIM)
  set(${var} ${out} PARENT_SCOPE)
endfunction()
