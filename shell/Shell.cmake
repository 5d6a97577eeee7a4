# pravoly_shell and the Pravoly executable.
