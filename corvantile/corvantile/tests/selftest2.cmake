# The second self test run by the program on a generated tree: -test2 on the tree, -test2 on
# a list file naming it with the comparison of permission bits and directory times, bit-level
# copies and three streams, -test2ex, and -test2 on a tree that also holds a directory link,
# a file link and a fifo. Each run has its own data root (installed by
# corvantile-setup) and its own destination, so the runs may go side by side. (-preview
# cannot be given on the command line, where the command table runs the preview word
# instead; tests/synctest2_test.cpp runs it in-process.)
add_executable(selftest2_tree ${CMAKE_CURRENT_SOURCE_DIR}/tests/selftest2_tree.cpp)

set(SELFTEST2_DIR ${CMAKE_CURRENT_BINARY_DIR}/selftest2)

# Fixture: a fresh work directory with the source tree and the list file, and a second tree
# that also holds a directory link, a file link and a fifo.
add_test(NAME selftest2_clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${SELFTEST2_DIR})
add_test(NAME selftest2_tree COMMAND selftest2_tree ${SELFTEST2_DIR}/source ${SELFTEST2_DIR}/sources.txt)
add_test(NAME selftest2_links_tree
         COMMAND selftest2_tree ${SELFTEST2_DIR}/source-links ${SELFTEST2_DIR}/sources-links.txt links)
set_tests_properties(selftest2_tree selftest2_links_tree PROPERTIES DEPENDS selftest2_clean)
set_tests_properties(selftest2_clean selftest2_tree selftest2_links_tree PROPERTIES FIXTURES_SETUP selftest2_source)

# name | word | its arguments before -dest, all separated by "|"
set(SELFTEST2_RUNS
    "test2|-test2|-source|${SELFTEST2_DIR}/source"
    "test2_list|-test2|-source|${SELFTEST2_DIR}/sources.txt|-attr|-dtime|-bit|-workers|3"
    "test2ex|-test2ex|-source|${SELFTEST2_DIR}/source"
    "test2_links|-test2|-source|${SELFTEST2_DIR}/source-links")
foreach(run IN LISTS SELFTEST2_RUNS)
  string(REPLACE "|" ";" fields "${run}")
  list(GET fields 0 name)
  list(GET fields 1 word)
  list(SUBLIST fields 2 -1 arguments)
  set(root ${SELFTEST2_DIR}/root-${name})
  add_test(NAME selftest2_${name}_root COMMAND corvantile-setup -conf_name corvan)
  set_tests_properties(selftest2_${name}_root PROPERTIES
    ENVIRONMENT "CORVANTILE_ROOT=${root}"
    FIXTURES_REQUIRED selftest2_source
    FIXTURES_SETUP selftest2_root_${name})
  add_test(NAME corvantile_${name}
           COMMAND corvantile ${word} ${arguments} -dest ${SELFTEST2_DIR}/dest-${name})
  set_tests_properties(corvantile_${name} PROPERTIES
    ENVIRONMENT "CORVANTILE_ROOT=${root}"
    FIXTURES_REQUIRED "selftest2_source;selftest2_root_${name}"
    TIMEOUT 900)
endforeach()
