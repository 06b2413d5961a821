# Application, Window, Frame: the shell that runs the UI and hands launches to the application object.
target_sources(tessaly_platform_ui PRIVATE
  Application.cpp Application.h
  Frame.cpp Frame.h
  Window.cpp Window.h
)
target_link_libraries(tessaly_platform_ui PUBLIC tessaly_platform_instance)
