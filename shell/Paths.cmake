# pravoly_paths: path helpers.
