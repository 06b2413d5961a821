# Application, Window, Frame: target_sources(tessaly_platform_ui PRIVATE ...)
