quarvel_fuzz(xml_parse DEPS quarvel_xml)
