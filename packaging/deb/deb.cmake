# The Debian package, made by `make package` in a build of its own with KODQR_DEB=ON: CPack's DEB
# generator, and the files only the package ships. Other builds and `make install` stay as they are.

# Run by cpack too, after its DEB generator (CPACK_POST_BUILD_SCRIPTS), so that two builds of one
# commit give the same bytes. CPack adds the folders' sizes, as the file system reports them, into
# Installed-Size (4 KiB a folder on ext4, less on a tmpfs), and gives its members the umask's
# modes. So the package is repacked with dpkg-deb, which sorts and dates what it packs and makes
# it root's, from a tree dated from the commit and with the modes set here.
if(DEFINED CPACK_PACKAGE_FILES)
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
        set(ENV{SOURCE_DATE_EPOCH} ${CPACK_KODQR_SOURCE_DATE_EPOCH})
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/repack)
    foreach(deb IN LISTS CPACK_PACKAGE_FILES)
        file(REMOVE_RECURSE ${tree})
        execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)

        # Installed-Size as dpkg-gencontrol counts it: each file's size in KiB rounded up, and 1
        # for each folder, the top one too.
        file(GLOB_RECURSE entries RELATIVE ${tree} LIST_DIRECTORIES true ${tree}/*)
        set(kib 1)
        foreach(entry IN LISTS entries)
            if(entry MATCHES "^DEBIAN(/|$)")
                continue()
            elseif(IS_DIRECTORY ${tree}/${entry})
                math(EXPR kib "${kib} + 1")
            else()
                file(SIZE ${tree}/${entry} size)
                math(EXPR kib "${kib} + (${size} + 1023) / 1024")
            endif()
        endforeach()
        file(READ ${tree}/DEBIAN/control control)
        if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
            message(FATAL_ERROR "CPack's control file of ${deb} has no Installed-Size")
        endif()
        string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
        file(WRITE ${tree}/DEBIAN/control "${control}")

        # Each file of the commit's time, even one older than it, and no group or other write.
        execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
                        COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND chmod -R go=u-w ${tree} COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND dpkg-deb --root-owner-group -Z${CPACK_DEBIAN_COMPRESSION_TYPE} --build ${tree} ${deb}
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    file(REMOVE_RECURSE ${tree})
    return()
endif()

option(KODQR_DEB "Build the Debian package's own files and set up CPack for it" OFF)

set(KODQR_APP_ID io.github.kodqr.kodqr)
set(KODQR_DEB_FILE ${CMAKE_SOURCE_DIR}/dist/kodqr_${PROJECT_VERSION}_amd64.deb)

if(KODQR_DEB)
    set(deb_src ${CMAKE_CURRENT_LIST_DIR})
    set(deb_out ${CMAKE_BINARY_DIR}/deb)
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    find_program(GZIP gzip REQUIRED)

    # The changelog names the version packaged: a release is a new entry there.
    file(STRINGS ${deb_src}/changelog changelog_top LIMIT_COUNT 1)
    if(NOT changelog_top MATCHES "^kodqr \\(${PROJECT_VERSION}\\) ")
        message(FATAL_ERROR "packaging/deb/changelog starts with '${changelog_top}', "
                            "not with version ${PROJECT_VERSION}")
    endif()

    # The icon in PNG too, for desktops and software centres that take no SVG.
    set(deb_generated)
    foreach(size 48 64 128 256)
        set(png ${deb_out}/icons/${size}/${KODQR_APP_ID}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_out}/icons/${size}
            COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/data/kodqr.svg
            DEPENDS ${CMAKE_SOURCE_DIR}/data/kodqr.svg VERBATIM)
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
        list(APPEND deb_generated ${png})
    endforeach()

    # Manual and changelog gzipped as Debian wants them: -9, and no name or time stamp inside.
    configure_file(${deb_src}/kodqr.1.in ${deb_out}/kodqr.1 @ONLY)
    foreach(input ${deb_out}/kodqr.1 ${deb_src}/changelog)
        get_filename_component(name ${input} NAME)
        add_custom_command(OUTPUT ${deb_out}/${name}.gz
            COMMAND ${GZIP} -9n -c ${input} > ${deb_out}/${name}.gz
            DEPENDS ${input})
        list(APPEND deb_generated ${deb_out}/${name}.gz)
    endforeach()
    add_custom_target(deb_files ALL DEPENDS ${deb_generated})

    install(FILES ${deb_out}/kodqr.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${deb_src}/${KODQR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${deb_src}/copyright ${deb_out}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kodqr)

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME kodqr)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR}/dist)
    set(CPACK_PACKAGE_CONTACT "kodqr developers <kodqr@users.noreply.github.com>")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns a link or any text into a QR Code saved as GIF")
    string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "kodqr opens one dark window, in Polish: paste a link or any other text into\n"
        "its field, press Generuj! (Generate!) and the QR Code appears; Zapisz (Save)\n"
        "writes it to kodqr.gif in the working directory. The symbol holds the text's\n"
        "exact UTF-8 bytes. The program reads no settings and uses no network.")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/kodqr/kodqr)
    # The dependencies are the library packages the executable links, as dpkg-shlibdeps finds them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt's Wayland platform, so that a Wayland session gets the native window, sharp at fractional
    # scales where Qt draws them (6.5 on), rather than XWayland's, which the compositor scales.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
    # Debug information stays in the build; the package gets a stripped executable.
    set(CPACK_STRIP_FILES ON)
    set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
    # The dates, for the repacking above: SOURCE_DATE_EPOCH when the caller sets it, else the
    # commit's time (read also where the clone is another user's), else the changelog's.
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(CPACK_KODQR_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
    else()
        execute_process(COMMAND git -c safe.directory=${CMAKE_SOURCE_DIR} log -1 --format=%ct
                        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE CPACK_KODQR_SOURCE_DATE_EPOCH
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT CPACK_KODQR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
            execute_process(COMMAND dpkg-parsechangelog -l ${deb_src}/changelog -STimestamp
                            OUTPUT_VARIABLE CPACK_KODQR_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endif()
    set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})
    include(CPack)
endif()

# The package's checks, on the .deb that `make package` puts in dist/, made first by the same
# script, so that plain `ctest` needs no make. A sanitized build makes no package, so they run
# once, with the plain tests.
if(BUILD_TESTING AND NOT KODQR_SANITIZE)
    set(deb_tests ${CMAKE_SOURCE_DIR}/tests/package)
    add_test(NAME package_build COMMAND ${CMAKE_CURRENT_LIST_DIR}/package.sh ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/build-deb)
    set_tests_properties(package_build PROPERTIES FIXTURES_SETUP deb)
    foreach(check contents lintian appstream desktop manual)
        add_test(NAME package_${check} COMMAND ${deb_tests}/lint.sh ${check} ${KODQR_DEB_FILE})
        set_tests_properties(package_${check} PROPERTIES FIXTURES_REQUIRED deb)
    endforeach()
    # Installed into a clean Debian and run there, as root only (skipped otherwise).
    add_test(NAME package_install COMMAND ${KODQR_TEST_PYTHON} -B -m pytest -q -p no:cacheprovider -rsP --tb=short
                                          ${CMAKE_SOURCE_DIR}/tests/e2e/test_package.py::test_package_install)
    set_tests_properties(package_install PROPERTIES
                         ENVIRONMENT "KODQR_DEB=${KODQR_DEB_FILE};KODQR_CLOSE_WINDOW=$<TARGET_FILE:close_window>"
                         SKIP_REGULAR_EXPRESSION "[0-9]+ skipped in " TIMEOUT 1800 FIXTURES_REQUIRED deb)
endif()
