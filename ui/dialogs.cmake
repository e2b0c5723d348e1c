# The Options and Progress dialogs and the progress view of the conversion engine.
target_sources(velmira_ui PRIVATE
  options_dialog.cpp
  progress_dialog.cpp
  qt_progress_view.cpp)
