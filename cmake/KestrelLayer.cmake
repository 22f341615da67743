# kestrel_layer(NAME DIR LIBS...): a static library of every .cpp under DIR.
# Files are picked up by glob so a new class needs no edit here; re-run the
# configure step (the build does it by itself) after adding one.
function(kestrel_layer name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} ${ARGN})
  target_compile_definitions(${name} PUBLIC
    KESTREL_APP_ID="${KESTREL_APP_ID}"
    KESTREL_VERSION="${PROJECT_VERSION}")
endfunction()
