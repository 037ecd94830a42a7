# The warnings beyond -Wall -Wextra that every file is built with (the top-level CMakeLists adds
# them). Clang's -Wconversion also warns on every signed/unsigned mix, which GCC's leaves out:
# the two agree without it.
set(VORN_STRICT_WARNINGS -Wshadow -Wconversion $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion>)

# How a *_avx2.cpp file is compiled. Its kernels throw nothing and need no clean-up on
# unwinding, so it is built without exceptions: otherwise a sanitizer build, which gives locals
# whose address is taken clean-ups, makes the object refer to the shared (weak) personality
# routine.
set(VORN_AVX2_OPTIONS -mavx2 -fno-exceptions)
# How a *_avx512.cpp file is compiled: for the set of the kCpuAvx512 bit (util/cpu_features.h),
# without exceptions for the same reason.
set(VORN_AVX512_OPTIONS -mavx2 -mbmi -mbmi2 -mpopcnt -mavx512f -mavx512bw -mavx512dq -mavx512vl -mavx512cd
    -mavx512vbmi -mavx512vbmi2 -mavx512bitalg -mavx512vpopcntdq -mavx512vnni -mavx512ifma -fno-exceptions)

# Gives the *_avx2.cpp and *_avx512.cpp files among `sources` their compile options (in the
# directory of `target` when one is named).
function(vorn_simd_sources)
  cmake_parse_arguments(ARG "" "TARGET" "SOURCES" ${ARGN})
  set(where "")
  if(ARG_TARGET)
    set(where TARGET_DIRECTORY ${ARG_TARGET})
  endif()
  foreach(kind avx2 avx512)
    string(TOUPPER ${kind} upper)
    set(files ${ARG_SOURCES})
    list(FILTER files INCLUDE REGEX "_${kind}\\.cpp$")
    if(files)
      set_property(SOURCE ${files} ${where} APPEND PROPERTY COMPILE_OPTIONS ${VORN_${upper}_OPTIONS})
    endif()
  endforeach()
endfunction()

# vorn_static_library(name [DIRS dir...] [LIBS ...] [EXCLUDE file...])
# Every .cpp of the current directory (and of each DIRS directory, relative to it) except the
# *_test.cpp files goes into the library; the *_avx2.cpp files are compiled for AVX2 and the
# *_avx512.cpp files for AVX-512. LIBS are
# the libraries it uses, linked PUBLIC: they must all stand in lower layers
# (tests/library_layers.txt). Sources include headers by their path from the repository root
# ("vorn/decode/movie.h"); the library carries that include directory to whoever links it.
function(vorn_static_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;EXCLUDE" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dir ${ARG_DIRS})
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE dir)
    list(APPEND dirs ${dir})
  endforeach()
  set(sources "")
  foreach(dir ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # A library whose code is still all in headers, or still to come.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(GENERATE OUTPUT ${sources} CONTENT "// No code of its own yet.\n")
  endif()
  # The one way to build code for AVX2 or AVX-512: a file named *_avx2.cpp (*_avx512.cpp) is
  # compiled for it, and its routines are called only where the processor-feature word has the
  # AVX2 (AVX-512) bit. Such a file keeps its helpers to itself (tests/check_avx2_objects.sh).
  vorn_simd_sources(SOURCES ${sources})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  # The directories whose headers belong to this library, for the layering test.
  set_property(TARGET ${name} PROPERTY VORN_SOURCE_DIRS ${dirs})
endfunction()

# vorn_tests(name LIBS ... [LABELS ...])
# Every *_test.cpp of the current directory goes into one test program, run through CTest.
# LIBS: the library under test and the aligned allocator the program uses (vorn_alloc or
# vorn_alloc_make); what they use comes with them.
# LABELS become CTest labels of its tests; a program whose tests start threads carries
# `threads`, and the test command runs those programs again under ThreadSanitizer (they are
# the dependencies of the target vorn_threaded_tests).
function(vorn_tests name)
  if(NOT VORN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vorn_testing GTest::gtest GTest::gtest_main Threads::Threads)
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    # One variable per property: the discovery script splits a list of them apart.
    PROPERTIES ENVIRONMENT "VORN_TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-tmp"
               ENVIRONMENT_MODIFICATION "VORN_FUZZ_SEEDS=set:${CMAKE_BINARY_DIR}/fuzz-seeds"
               ${labels})
  if(NOT TARGET vorn_threaded_tests)
    add_custom_target(vorn_threaded_tests)
  endif()
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(vorn_threaded_tests ${name})
  endif()
endfunction()

# vorn_shared_library(name EXPORTS file LIBS ...)
# A deliverable: exports exactly the names listed in the EXPORTS file, one per line.
function(vorn_shared_library name)
  cmake_parse_arguments(ARG "" "EXPORTS" "LIBS" ${ARGN})
  file(STRINGS ${ARG_EXPORTS} names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
  set(map "{\n  global:\n")
  foreach(n ${names})
    string(APPEND map "    ${n};\n")
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(GENERATE OUTPUT ${map_file} CONTENT "${map}")
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_stub.cpp)
  file(GENERATE OUTPUT ${stub} CONTENT "// The library's code comes from its static parts.\n")
  add_library(${name} SHARED ${stub})
  # Each exported name is asked for explicitly, so that its object (and only what it needs) is linked.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  foreach(n ${names})
    target_link_options(${name} PRIVATE -Wl,--undefined=${n})
  endforeach()
  target_link_options(${name} PRIVATE -Wl,--version-script=${map_file})
  if(NOT VORN_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map_file})
endfunction()

# vorn_write_library_graph(file)
# Writes, as a CMake script, every library the build declares with the libraries it links
# (its own link list and its link interface) and the directories of its headers; the
# layering test reads it. Imported libraries (GoogleTest, Threads, ...) are left out.
function(vorn_write_library_graph file)
  set(pending ${PROJECT_SOURCE_DIR})
  set(targets "")
  while(pending)
    list(POP_FRONT pending dir)
    get_property(in_dir DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${in_dir})
    list(APPEND pending ${subdirs})
  endwhile()
  set(out "# Generated at configure time: the libraries of the build and what each links.\n")
  set(libraries "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|OBJECT|INTERFACE)_LIBRARY$")
      continue()
    endif()
    list(APPEND libraries ${t})
    set(items "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${t} LINK_LIBRARIES)
      if(own)
        list(APPEND items ${own})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND items ${iface})
    endif()
    set(links "")
    foreach(item ${items})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(TARGET ${item})
        get_target_property(imported ${item} IMPORTED)
        if(NOT imported)
          list(APPEND links ${item})
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES links)
    get_target_property(dirs ${t} VORN_SOURCE_DIRS)
    if(NOT dirs)
      get_target_property(dirs ${t} SOURCE_DIR)
    endif()
    string(APPEND out "set(VORN_LINKS_${t} \"${links}\")\nset(VORN_DIRS_${t} \"${dirs}\")\n")
  endforeach()
  string(APPEND out "set(VORN_LIBRARIES \"${libraries}\")\n")
  file(WRITE ${file}.new "${out}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()
