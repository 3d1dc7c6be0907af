[A B) ) ] "unterminated
(A B