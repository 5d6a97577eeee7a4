# pravoly_ui: the dialog framework over Qt Widgets.
