namespace cgmail {}
