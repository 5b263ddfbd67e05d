quarvel_fuzz(zip_load DEPS quarvel_zip)
