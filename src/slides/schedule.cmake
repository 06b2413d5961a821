# Slide-stream reader and file-name template formatting.
target_sources(tessaly_slides PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SlideSchedule.h ${CMAKE_CURRENT_LIST_DIR}/SlideSchedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CompositeFormat.h ${CMAKE_CURRENT_LIST_DIR}/CompositeFormat.cpp)
