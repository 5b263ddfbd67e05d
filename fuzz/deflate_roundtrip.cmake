quarvel_fuzz(deflate_roundtrip DEPS quarvel_deflate z)
