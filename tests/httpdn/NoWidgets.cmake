# cmake -DPROGRAM=<file> -P NoWidgets.cmake: fails when the program loads the Qt widget library,
# directly or through another library.
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${PROGRAM}" RESOLVED_DEPENDENCIES_VAR libraries
     UNRESOLVED_DEPENDENCIES_VAR unresolved)
list(FILTER libraries INCLUDE REGEX "libQt6Widgets")
if(libraries)
  message(FATAL_ERROR "${PROGRAM} loads ${libraries}")
endif()
