# pravoly_com: the COM-like object layer.
