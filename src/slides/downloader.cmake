# Slide downloader.
target_sources(tessaly_slides PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SlideDownloader.h ${CMAKE_CURRENT_LIST_DIR}/SlideDownloader.cpp)
target_link_libraries(tessaly_slides PUBLIC tessaly_platform_net)
