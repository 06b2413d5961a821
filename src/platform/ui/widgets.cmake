# Dispatcher, ContentDialog, AsyncSemaphore, pickers, markup loader, clipboard, launch size.
target_sources(tessaly_platform_ui PRIVATE
  ApplicationView.cpp ApplicationView.h
  AsyncSemaphore.cpp AsyncSemaphore.h
  Clipboard.cpp Clipboard.h
  ChoiceDialog.cpp ChoiceDialog.h
  ContentDialog.cpp ContentDialog.h
  DialogClosed.cpp DialogClosed.h
  ElidedText.cpp ElidedText.h
  Dispatcher.cpp Dispatcher.h
  MarkupLoader.cpp MarkupLoader.h
  Pickers.cpp Pickers.h
)
