# One static library per floor of src/, each linking only the floors below
# it. A floor's headers are reached through an include folder of its own
# (build/floors/NAME/FOLDER/*.h, links to the sources), and a library sees
# only its own folder and those of the floors it links, so an include that
# runs back up to a higher floor does not compile.
function(corvane_floor name folder)
  cmake_parse_arguments(FLOOR "" "" "BELOW;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
  set(view ${CMAKE_BINARY_DIR}/floors/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view}/${folder})
  foreach(header ${headers})
    get_filename_component(file ${header} NAME)
    file(CREATE_LINK ${header} ${view}/${folder}/${file} SYMBOLIC)
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${view})
  target_link_libraries(${name} PUBLIC ${FLOOR_BELOW})
endfunction()

corvane_floor(platform platform BELOW Threads::Threads util)
corvane_floor(net net BELOW platform OpenSSL::SSL)
corvane_floor(url url BELOW platform)
corvane_floor(scan web/scan BELOW platform)
corvane_floor(session session BELOW net platform)
corvane_floor(clients clients BELOW session url net)
corvane_floor(ftp ftp BELOW session url net)
corvane_floor(web web BELOW session url net scan)
corvane_floor(news news BELOW session url net)
corvane_floor(linkshedtool linkshed BELOW url scan platform)
corvane_floor(app app BELOW clients ftp web news session url net platform)
