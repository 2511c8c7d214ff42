# Every release file named in FILES (bbs-text-tools_X.Y.Z...) carries the
# project's version, so that a new version cannot leave a text naming the old
# zip.
#   cmake -DVERSION=X.Y.Z "-DFILES=A;B" -P names_version.cmake
foreach(path IN LISTS FILES)
  file(READ ${path} text)
  string(REGEX MATCHALL "bbs-text-tools_[0-9][0-9.]*[0-9]" names "${text}")
  foreach(name IN LISTS names)
    if(NOT name STREQUAL "bbs-text-tools_${VERSION}")
      message(SEND_ERROR "${path} names ${name}, the project is at ${VERSION}")
    endif()
  endforeach()
endforeach()
