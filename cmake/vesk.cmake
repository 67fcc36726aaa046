# Shared build rules for the program's and the stand-ins' libraries.

set(VESK_WARNINGS -Wall -Wextra -Wformat -Werror=format-security)

if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VESK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# vesk_library(name SOURCES ... [DEPS ...] [PKG ...])
# A static library with the tree's include roots and our warnings.
function(vesk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PKG" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARG_DEPS})
  foreach(pkg ${ARG_PKG})
    string(TOUPPER ${pkg} var)
    string(REPLACE "-" "_" var ${var})
    string(REPLACE "." "_" var ${var})
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${pkg})
    target_link_libraries(${name} PUBLIC PkgConfig::${var})
  endforeach()
endfunction()

# Adds every direct subfolder of dir that has a CMakeLists.txt, so that a new
# folder needs no edit of its parent.
function(vesk_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# vesk_module(name SOURCES ... CORE core)
# A module of the program (platform/modload): lib<name>.so next to the
# executable, the entry file(s) SOURCES linked with the static library CORE,
# which must be built position-independent with hidden symbols. Also makes
# <name>_inprocess, an object library of the same entry for programs that
# link the module's code in instead of loading it (tests).
function(vesk_module name)
  cmake_parse_arguments(ARG "" "CORE" "SOURCES" ${ARGN})
  set_target_properties(${ARG_CORE} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_CORE})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES PREFIX "lib" OUTPUT_NAME "${name}"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_library(${name}_inprocess OBJECT ${ARG_SOURCES})
  target_link_libraries(${name}_inprocess PUBLIC ${ARG_CORE})
  target_compile_options(${name}_inprocess PRIVATE ${VESK_WARNINGS})
endfunction()
