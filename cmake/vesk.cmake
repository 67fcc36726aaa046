# Shared build rules for the program's and the stand-ins' libraries.

set(VESK_WARNINGS -Wall -Wextra -Wformat -Werror=format-security)

if(VESK_SANITIZE)
  # Undefined behaviour stops the program as an address fault does, so that
  # a test cannot pass over it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()
if(VESK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VESK_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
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
    vesk_pkg_target(${pkg} target)
    target_link_libraries(${name} PUBLIC ${target})
  endforeach()
endfunction()

# Every library the executable maps costs its start a share of page faults
# before main. Libraries only our own code calls, whose Debian package ships
# a static archive, are linked from that archive; spdlog and fmt are used
# header-only. The rest come from pkg-config as shared libraries.
set(VESK_STATIC_PKGS libjpeg libwebp libwebpdemux libwebpmux tinyxml)

# Sets out_var to the target to link for the pkg-config package pkg.
function(vesk_pkg_target pkg out_var)
  string(TOUPPER ${pkg} var)
  string(REPLACE "-" "_" var ${var})
  string(REPLACE "." "_" var ${var})
  if(pkg STREQUAL "spdlog")
    if(NOT TARGET vesk_pkg_spdlog)
      add_library(vesk_pkg_spdlog INTERFACE)
      target_compile_definitions(vesk_pkg_spdlog INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
      target_link_libraries(vesk_pkg_spdlog INTERFACE Threads::Threads)
    endif()
    set(${out_var} vesk_pkg_spdlog PARENT_SCOPE)
  elseif(pkg IN_LIST VESK_STATIC_PKGS)
    if(NOT TARGET vesk_pkg_${var})
      pkg_check_modules(${var} REQUIRED ${pkg})
      add_library(vesk_pkg_${var} INTERFACE)
      target_include_directories(vesk_pkg_${var} SYSTEM INTERFACE ${${var}_INCLUDE_DIRS})
      target_compile_options(vesk_pkg_${var} INTERFACE ${${var}_CFLAGS_OTHER})
      # The package's own libraries from their archives; what they need
      # from the system (libm) stays shared.
      foreach(lib ${${var}_STATIC_LIBRARIES})
        if(lib IN_LIST ${var}_LIBRARIES)
          find_library(VESK_ARCHIVE_${lib} NAMES lib${lib}.a HINTS ${${var}_STATIC_LIBRARY_DIRS}
                       REQUIRED)
          target_link_libraries(vesk_pkg_${var} INTERFACE ${VESK_ARCHIVE_${lib}})
        else()
          target_link_libraries(vesk_pkg_${var} INTERFACE ${lib})
        endif()
      endforeach()
    endif()
    set(${out_var} vesk_pkg_${var} PARENT_SCOPE)
  else()
    if(NOT TARGET PkgConfig::${var})
      pkg_check_modules(${var} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
    endif()
    set(${out_var} PkgConfig::${var} PARENT_SCOPE)
  endif()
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
  # clang links its sanitizers' run-time into executables only: a module of
  # the fuzz build leaves those symbols to the program that loads it.
  if(NOT VESK_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "lib" OUTPUT_NAME "${name}"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_library(${name}_inprocess OBJECT ${ARG_SOURCES})
  target_link_libraries(${name}_inprocess PUBLIC ${ARG_CORE})
  target_compile_options(${name}_inprocess PRIVATE ${VESK_WARNINGS})
endfunction()
