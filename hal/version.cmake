# Writes the version record source. Run as a script (cmake -P) at configure time and at every build;
# the output is only rewritten when its contents change.
# Inputs: SOURCE_DIR, TEMPLATE, OUTPUT, TARGET, TEXT, ORIGIN, GIT_EXECUTABLE (may be empty).

set(VERSION_GIT_HASH "00000000")
set(VERSION_GIT_BRANCH "unknown")
set(VERSION_DIRTY "false")
set(VERSION_GIT_ORIGIN "${ORIGIN}")

function(git_output var)
  set(${var} "" PARENT_SCOPE)
  if(NOT GIT_EXECUTABLE)
    return()
  endif()
  # --no-optional-locks: never take the index lock of a tree others are committing in.
  execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks ${ARGN}
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0)
    set(${var} "${output}" PARENT_SCOPE)
  endif()
endfunction()

git_output(hash rev-parse --short=8 HEAD)
if(hash MATCHES "^[0-9a-f]+$")
  string(SUBSTRING "${hash}" 0 8 VERSION_GIT_HASH)
  git_output(branch rev-parse --abbrev-ref HEAD)
  if(branch)
    set(VERSION_GIT_BRANCH "${branch}")
  endif()
  git_output(changes status --porcelain --untracked-files=no)
  if(changes)
    set(VERSION_DIRTY "true")
  endif()
endif()
if(NOT VERSION_GIT_ORIGIN)
  git_output(VERSION_GIT_ORIGIN config --get remote.origin.url)
endif()
if(NOT VERSION_GIT_ORIGIN)
  set(VERSION_GIT_ORIGIN "unknown")
endif()

string(TIMESTAMP VERSION_BUILD_DATE "%Y-%m-%d" UTC)
set(VERSION_TARGET "${TARGET}")
set(VERSION_TEXT "${TEXT}")

# Text fields become C string literals.
foreach(field VERSION_GIT_BRANCH VERSION_TEXT VERSION_GIT_ORIGIN)
  string(REPLACE "\\" "\\\\" ${field} "${${field}}")
  string(REPLACE "\"" "\\\"" ${field} "${${field}}")
endforeach()

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
