# Slide downloader, the record of where a folder's images came from, and telling images by their first bytes.
target_sources(tessaly_slides PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SlideDownloader.h ${CMAKE_CURRENT_LIST_DIR}/SlideDownloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageOrigins.h ${CMAKE_CURRENT_LIST_DIR}/ImageOrigins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageSignature.h ${CMAKE_CURRENT_LIST_DIR}/ImageSignature.cpp)
target_link_libraries(tessaly_slides PUBLIC tessaly_platform_net)
