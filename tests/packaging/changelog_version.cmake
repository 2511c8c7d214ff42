# The newest entry of debian/changelog names the project's version: the
# package and its sources carry one version.
#   cmake -DCHANGELOG=FILE -DVERSION=X.Y.Z -P changelog_version.cmake
file(STRINGS ${CHANGELOG} first LIMIT_COUNT 1)
if(NOT first MATCHES "^[^ ]+ \\(([^)]+)\\) ")
  message(FATAL_ERROR "no entry at the top of ${CHANGELOG}: ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog is at ${CMAKE_MATCH_1}, the project at ${VERSION}")
endif()
