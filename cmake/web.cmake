# Builds the web application with Vite into the build folder and packs it
# into the asset set that is linked into the program.

find_program(NPM_EXECUTABLE npm REQUIRED)
set(HALVO_WEB_DIST ${PROJECT_BINARY_DIR}/web-dist)
set(HALVO_ASSET_DIR ${PROJECT_BINARY_DIR}/generated/assets)

file(GLOB_RECURSE HALVO_WEB_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/web/*.ts ${PROJECT_SOURCE_DIR}/web/*.css ${PROJECT_SOURCE_DIR}/web/*.js
  ${PROJECT_SOURCE_DIR}/assets/*)
list(FILTER HALVO_WEB_SOURCES EXCLUDE REGEX "\\.test\\.ts$")

add_custom_command(
  OUTPUT ${HALVO_WEB_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E env HALVO_WEB_OUT=${HALVO_WEB_DIST} ${NPM_EXECUTABLE} run --silent build
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${HALVO_WEB_SOURCES} ${PROJECT_SOURCE_DIR}/package-lock.json ${PROJECT_SOURCE_DIR}/vite.config.ts
          ${PROJECT_SOURCE_DIR}/tools/web/static_assets.ts ${PROJECT_SOURCE_DIR}/tsconfig.json
  COMMENT "Building the web application"
  VERBATIM)

add_custom_command(
  OUTPUT ${HALVO_ASSET_DIR}/assets_table.cpp ${HALVO_ASSET_DIR}/assets_blob.S ${HALVO_ASSET_DIR}/assets.bin
  COMMAND asset_packer ${HALVO_WEB_DIST} ${HALVO_ASSET_DIR}
  DEPENDS asset_packer ${HALVO_WEB_DIST}/index.html
  COMMENT "Packing the asset set"
  VERBATIM)

enable_language(ASM)
set_source_files_properties(${HALVO_ASSET_DIR}/assets_blob.S PROPERTIES OBJECT_DEPENDS ${HALVO_ASSET_DIR}/assets.bin)
add_library(halvo_assets STATIC ${HALVO_ASSET_DIR}/assets_table.cpp ${HALVO_ASSET_DIR}/assets_blob.S)
target_include_directories(halvo_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
