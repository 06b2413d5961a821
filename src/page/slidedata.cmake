# Slide data from text or files, the list of streams to choose from, and files dropped onto the page.
target_sources(tessaly_page PRIVATE SlideDataInput.cpp SlideDataInput.h)
