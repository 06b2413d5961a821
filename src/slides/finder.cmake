# Finding the slide stream in a larger document or a network log.
target_sources(tessaly_slides PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SlideStreamFinder.h ${CMAKE_CURRENT_LIST_DIR}/SlideStreamFinder.cpp)
