if(TARGET quarvel_scene AND TARGET quarvel_xml)
  quarvel_fuzz(scene_reader DEPS quarvel_scene quarvel_xml quarvel_host quarvel_platform)
endif()
