# Completion notification: target_sources(tessaly_page PRIVATE ...)
