# Each folder's library linked whole into a program with only the layers below it: a call from a
# folder into one above it (or beside it) is an undefined symbol here, so the build fails where
# the one program that links everything would not notice. The programs do nothing when run.
set(_layer_link_programs)
foreach(folder IN LISTS PREUPDATE_SUBSYSTEMS)
    set(program preupdate_layer_link_${folder})
    add_executable(${program} ${PROJECT_SOURCE_DIR}/cmake/LayerLinkMain.cpp)
    get_target_property(_below preupdate_${folder} INTERFACE_LINK_LIBRARIES)
    if(NOT _below)
        set(_below)
    endif()
    target_link_libraries(${program} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,preupdate_${folder}>" ${_below})
    list(APPEND _layer_link_programs ${program})
endforeach()
add_custom_target(preupdate_layer_links ALL DEPENDS ${_layer_link_programs})
