# A program's bundle folder in the build tree, made from its folder in the source tree:
#   cmake -DSOURCE=<source bundle> -DTARGET=<bundle folder to make> [-DKEY=<public key file>]
#         -P cmake/BundleFolder.cmake
# Contents/Info.plist and every entry of Contents/Resources are links into SOURCE (an edited
# resource needs no rebuild), except "Velmora Updater Public Key.pem": a copy of KEY, or no such
# file when KEY is empty. Nothing is ever written into the source tree. Other entries of TARGET
# (Contents/MacOS) are left as they are.
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE OR NOT TARGET)
    message(FATAL_ERROR "BundleFolder: SOURCE and TARGET are needed")
endif()
set(key_name "Velmora Updater Public Key.pem")
# A bundle folder that was one link to the source tree becomes a folder of its own.
if(IS_SYMLINK "${TARGET}")
    file(REMOVE "${TARGET}")
endif()
file(MAKE_DIRECTORY "${TARGET}/Contents/Resources")
if(EXISTS "${SOURCE}/Contents/Info.plist")
    file(CREATE_LINK "${SOURCE}/Contents/Info.plist" "${TARGET}/Contents/Info.plist" SYMBOLIC)
endif()
# Links whose resource went from the source tree go too.
file(GLOB made RELATIVE "${TARGET}/Contents/Resources" "${TARGET}/Contents/Resources/*")
foreach(entry IN LISTS made)
    if(IS_SYMLINK "${TARGET}/Contents/Resources/${entry}" AND NOT EXISTS "${TARGET}/Contents/Resources/${entry}")
        file(REMOVE "${TARGET}/Contents/Resources/${entry}")
    endif()
endforeach()
file(GLOB entries RELATIVE "${SOURCE}/Contents/Resources" "${SOURCE}/Contents/Resources/*")
foreach(entry IN LISTS entries)
    if(NOT entry STREQUAL key_name)
        file(CREATE_LINK "${SOURCE}/Contents/Resources/${entry}" "${TARGET}/Contents/Resources/${entry}" SYMBOLIC)
    endif()
endforeach()
if(KEY)
    if(NOT EXISTS "${KEY}" OR IS_DIRECTORY "${KEY}")
        message(FATAL_ERROR "BundleFolder: the update public key \"${KEY}\" is no file")
    endif()
    file(READ "${KEY}" text LIMIT 64)
    if(text MATCHES "PRIVATE KEY")
        message(FATAL_ERROR "BundleFolder: \"${KEY}\" is a private key; the build takes the public one")
    endif()
    file(COPY_FILE "${KEY}" "${TARGET}/Contents/Resources/${key_name}" ONLY_IF_DIFFERENT)
else()
    file(REMOVE "${TARGET}/Contents/Resources/${key_name}")
endif()
