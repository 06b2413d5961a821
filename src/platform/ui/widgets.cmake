# Dispatcher, ContentDialog, AsyncSemaphore, pickers, markup loader: target_sources(tessaly_platform_ui PRIVATE ...)
