# The Options and Progress dialogs with their helpers.
target_sources(velmira_ui PRIVATE
  image_options.cpp
  options_dialog.cpp
  window_translucency.cpp)
