# Asks the bash completion what it offers for each command line given on
# stdin, one per line, as readline would (its words broken at blanks and at
# '='), and prints "LINE|REPLY REPLY..." with the replies sorted.
# Usage: bash --norc complete_lines.sh COMPLETION [bash_completion]
[[ -n $2 ]] && source "$2"
source "$1"
complete -p quarvel
while IFS= read -r line; do
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quarvel quarvel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s|%s\n' "$line" "$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')"
done
