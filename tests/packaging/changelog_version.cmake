# The newest entry of debian/changelog is at the project's version: the
# package and its sources carry one version. What Debian adds to a version it
# rebuilds or backports, without a change of the source (a binNMU's +b1, an
# NMU's +nmu1, a backport's ~bpo12+1), is allowed after it; the release itself
# checks the two are equal.
#   cmake -DCHANGELOG=FILE -DVERSION=X.Y.Z -P changelog_version.cmake
file(STRINGS ${CHANGELOG} first LIMIT_COUNT 1)
if(NOT first MATCHES "^[^ ]+ \\(([^)]+)\\) ")
  message(FATAL_ERROR "no entry at the top of ${CHANGELOG}: ${first}")
endif()
set(version ${CMAKE_MATCH_1})
string(REGEX REPLACE "^([0-9.]+)([+~][a-z0-9.+~]*)?$" "\\1" project_part "${version}")
if(NOT project_part STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog is at ${version}, the project at ${VERSION}")
endif()
