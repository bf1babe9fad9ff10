# bash completion for kelvor-cli: the commands, each command's options, the
# memories after -m, the rates after -b, the ports present after -p, files
# for the operands.
# shellcheck shell=bash

_kelvor_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="info convert read write report journal ports find help"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    case $prev in
        -m | --memory | --object)
            mapfile -t COMPREPLY < <(compgen -W "fp fl clk" -- "$cur")
            return ;;
        -b | --rate)
            mapfile -t COMPREPLY < <(compgen -W "1200 2400 4800 9600 14400 38400 57600 115200" -- "$cur")
            return ;;
        -p | --port)
            mapfile -t COMPREPLY < <(compgen -W "$(compgen -G '/dev/ttyUSB*'; compgen -G '/dev/ttyACM*'; compgen -G '/dev/ttyS*') COM1 COM2 COM3 COM4" -- "$cur")
            return ;;
        --layout)
            mapfile -t COMPREPLY < <(compgen -W "old new" -- "$cur")
            return ;;
        --sys | --dev)
            _filedir -d
            return ;;
        --old | --act)
            _filedir
            return ;;
    esac

    if [ -z "$command" ]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands -h --help -V --version" -- "$cur")
        return
    fi

    local options="-h --help"
    case $command in
        info) options+=" --layout --show-passwords --json" ;;
        convert) options+=" --strict" ;;
        read) options+=" -p --port -b --rate -m --memory --once" ;;
        write) options+=" -p --port -b --rate -m --memory --force" ;;
        report) options+=" --show-passwords --old --act" ;;
        journal) options+=" --json" ;;
        ports) options+=" --map-adapter --sys --dev --json" ;;
        find) options+=" -p --port -b --rate --json --sys --dev" ;;
        help)
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    _filedir
}
complete -F _kelvor_cli kelvor-cli
