// Internet Explorer 6 only.
