# Main page: its markup (a Qt resource loaded at run time), its handlers and the compose workflow.
target_sources(tessaly_page PRIVATE
  MainPage.cpp MainPage.h
  MainPage.qrc
  TimeSpanText.cpp TimeSpanText.h
)
