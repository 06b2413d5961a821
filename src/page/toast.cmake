# Completion notification.
target_sources(tessaly_page PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CompletionToast.cpp ${CMAKE_CURRENT_LIST_DIR}/CompletionToast.h)
