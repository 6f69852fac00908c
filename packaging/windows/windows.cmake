# Windows: a GUI program without a console window, with its icon and version among its resources.
if(WIN32)
    set_target_properties(kodqr PROPERTIES WIN32_EXECUTABLE ON)
    # ld stamps a PE file with the time it links it, unless told not to.
    target_link_options(kodqr PRIVATE -Wl,--no-insert-timestamp)
    enable_language(RC)

    # The icon, drawn from the SVG at each size Explorer asks for; 256 is kept as PNG.
    find_program(KODQR_RSVG_CONVERT rsvg-convert REQUIRED)
    find_program(KODQR_ICOTOOL icotool REQUIRED)
    set(icon_dir ${CMAKE_BINARY_DIR}/windows)
    set(KODQR_ICON ${icon_dir}/kodqr.ico)
    set(icon_pngs)
    foreach(size 16 24 32 48 64 256)
        set(png ${icon_dir}/kodqr-${size}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${KODQR_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/data/kodqr.svg
            DEPENDS ${CMAKE_SOURCE_DIR}/data/kodqr.svg VERBATIM)
        list(APPEND icon_pngs ${png})
    endforeach()
    list(POP_BACK icon_pngs png256)
    add_custom_command(OUTPUT ${KODQR_ICON}
        COMMAND ${KODQR_ICOTOOL} -c -o ${KODQR_ICON} ${icon_pngs} --raw=${png256}
        DEPENDS ${icon_pngs} ${png256} VERBATIM)

    # FILEVERSION takes four numbers: 1.0 becomes 1,0,0,0.
    string(REPLACE "." ";" version "${PROJECT_VERSION}.0.0.0")
    list(SUBLIST version 0 4 version)
    list(JOIN version "," KODQR_VERSION_COMMAS)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/kodqr.rc.in ${icon_dir}/kodqr.rc @ONLY)
    set_source_files_properties(${icon_dir}/kodqr.rc PROPERTIES OBJECT_DEPENDS ${KODQR_ICON})
    target_sources(kodqr PRIVATE ${icon_dir}/kodqr.rc)
endif()
