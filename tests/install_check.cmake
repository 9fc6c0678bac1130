# Installs the build into a fresh prefix and checks that the tree is complete:
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/rnd share/man/man1/rnd.1.gz share/doc/rnd/header.xml share/doc/rnd/README.md
             share/doc/rnd/LICENSE share/doc/rnd/copyright share/doc/rnd/changelog.Debian.gz
             share/doc/rnd/docs/session.svg share/doc/rnd/docs/web.png share/doc/rnd/docs/manual.md
             share/doc/rnd/docs/web.md)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "missing from the installed tree: ${path}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/rnd" --minutes:0 WORKING_DIRECTORY "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed rnd did not run: ${result}")
endif()
execute_process(COMMAND gzip -dc "${PREFIX}/share/man/man1/rnd.1.gz" OUTPUT_VARIABLE manual
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the manual does not unpack: ${result}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" DIAGNOSTICS EXAMPLES)
  string(FIND "${manual}" ".SH ${section}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual lacks the section ${section}")
  endif()
endforeach()
# The installed README's links lead to the pages installed beside it.
execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/doc_links_check.sh"
                        "${PREFIX}/share/doc/rnd" README.md
                OUTPUT_VARIABLE links ERROR_VARIABLE links RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed README has links that lead nowhere:\n${links}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
